#include "error/error.h"
