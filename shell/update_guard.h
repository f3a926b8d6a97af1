// Keeps one update at a time and holds back a close while a run is under way:
// two workers would share the one open unit, and a flash write cut in half
// leaves the unit unusable. Used on the UI thread only, so it needs no lock.
#pragma once

// True from a started update until the UI thread hears that its run ended.
extern bool UpdateRunUnderWay;
// True when "E&xit" or the system close came during a run.
extern bool CloseAfterRun;

// "U&pdate Firmware": true when a worker is to be started now, and the run
// then counts as under way; false while a run is under way (ignore it).
bool BeginUpdateRun();

// The run returned, or its worker could not be started. True when a close was
// held back meanwhile and the window is to be destroyed now.
bool EndUpdateRun();

// "E&xit" or the system close: true when the window is to be destroyed now;
// false when it waits for the run to end.
bool CloseNowOrAfterRun();
