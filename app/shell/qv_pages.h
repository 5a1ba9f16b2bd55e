// The sign-in page, as the shell's views and the delegate reach it.
#pragma once
#include "app/shell/qv_login_view.h"
