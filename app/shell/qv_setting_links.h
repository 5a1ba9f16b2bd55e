// Hands the settings pages the password-change page and the delegate's
// notification upload.
#pragma once

// Installs both links; the app's launch calls it.
void linkSettingPages();
