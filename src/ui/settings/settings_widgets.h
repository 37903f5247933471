#pragma once

// The settings screen's building blocks are the shared form widgets.
#include "ui/widgets/form_widgets.h"
