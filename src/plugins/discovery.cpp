#include "plugins/plugins.h"
