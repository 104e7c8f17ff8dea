// Builds: the file layer stands on the text layer.
#include "convert/files/question_file.h"
#include "convert/text/question_rewrite.h"
