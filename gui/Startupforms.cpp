#include "gui/Startupforms.h"
