// The settings readers moved to app/common; the daemon's main source still
// includes them by this path until its next edit.
#pragma once

#include "app/common/service_settings.h"
