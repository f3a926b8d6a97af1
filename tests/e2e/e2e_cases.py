"""The end-to-end cases: Gatewright.exe under wine against the simulated
unit, one behaviour each. A case is a row: its name, the scenario the
simulated unit plays, a time budget and the steps that drive the program and
state what must be seen. The rows live with their topic; this is the one
list of them."""

import field_rows
import program_rows
import recording_rows

CASES = program_rows.ROWS + recording_rows.ROWS + field_rows.ROWS
