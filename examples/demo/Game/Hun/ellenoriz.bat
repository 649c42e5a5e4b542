@echo off
rem Checks whether the translation of this folder is installed in the game,
rem as after an install, or what a game update has taken away, and changes
rem nothing (tarnwick.exe --check). The work is telepit.bat's, beside it
rem (which see). Double-click it.
rem Without call: telepit.bat takes over, and its exit code is this one's.
"%~dp0telepit.bat" --check
