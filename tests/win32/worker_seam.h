// The update worker's routine as this program supplies it: the shell starts
// its worker as in the product, and the worker does what the case asks.
#pragma once

#include <functional>

// What every worker started from now on does; nothing by default.
void SetWorkerRoutine(std::function<void()> routine);

// Workers started since the last reset, and those not yet returned.
int WorkersStarted();
int WorkersRunning();
void ResetWorkerCounts();
