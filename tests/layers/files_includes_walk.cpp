// Must not build: the file layer knows nothing of the walk's order.
#include "convert/walk/rewrite_queue.h"
