// Makes the device pages' tab the one the sign-in page shows.
#pragma once

void installDeviceTab();
