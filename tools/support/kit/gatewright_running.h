// Whether a Gatewright runs already: two programs must not share the unit.
#pragma once

bool GatewrightIsRunning();
