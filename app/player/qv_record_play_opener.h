// Until the record list page exists, the main job's road opens the playback
// page directly on the newest recording of the recordings folder.
#pragma once

// Registers the road's "open playback".
void registerRecordPlayOpener();
