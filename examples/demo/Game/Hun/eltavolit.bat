@echo off
rem Uninstalls the translation of this folder: gives back each package that
rem telepit.txt names as it was before the first install. It asks first. The
rem work is telepit.bat's, beside it (which see). Double-click it.
rem Without call: telepit.bat takes over, and its exit code is this one's.
"%~dp0telepit.bat" --uninstall
