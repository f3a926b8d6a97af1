// Keeps one update at a time and holds back a close while a run is under way:
// two workers would share the one open unit, and a flash write cut in half
// leaves the unit unusable. Used on the UI thread, apart from the worker's
// note that its run returned.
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

// The worker's side, on its own thread: its run returned. The UI thread hears
// of it from the worker's message, or from its next tick should that message
// be lost (a full queue refuses a post): a run that never ended would hold
// back every later update, the close and shutdown for good.
void NoteRunReturned();

// The UI thread's side, on the worker's message and on each tick while a run
// is under way: true once for each returned run, whichever of the two asks
// first; EndUpdateRun then applies.
bool TakeReturnedRun();

// "E&xit" or the system close: true when the window is to be destroyed now;
// false when it waits for the run to end.
bool CloseNowOrAfterRun();
