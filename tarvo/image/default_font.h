// The font system and its default font: started and stopped with the
// graphics system, the default font kept made from the default settings,
// and every font made again under its old handle after a device restart.
#pragma once

int StartFontSystem();
int StopFontSystem();
int RestartFontSystem();
// Makes the default font again when it no longer matches the settings.
int EnsureDefaultFont();
// size -1 means 16, thickness -1 means 6; the face is not used.
int SetDefaultFontSizeThickness(const char* face, int size, int thickness);
int CurrentDefaultFontHandle();
int RecreateAllFonts();
// The default font's size and thickness; -1 without a default font.
int GetDefaultFontSettings(int* size, int* thickness);
