// Numbers of the program's resources and menu commands, named once here for
// both the resource script and the code.
#pragma once

#define ResAppTitle 103
#define ResClassName 109
#define ResMainMenu 109
#define ResAccelerators 109
#define ResAboutDialog 103
#define ResAppIcon 107
#define ResSmallIcon 108

#define CmdAbout 104
#define CmdExit 105
#define CmdUpdateFirmware 110
