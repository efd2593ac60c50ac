#pragma once

// The three panes of the main window.
#include "views/JobView.h"
#include "views/SetView.h"
#include "views/ZQListView.h"
