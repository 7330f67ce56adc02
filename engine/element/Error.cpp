#include "engine/element/Error.h"
