// Must not build: the text layer knows nothing of the walk.
#include "convert/walk/question_tree.h"
