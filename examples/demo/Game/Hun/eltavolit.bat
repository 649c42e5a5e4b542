@echo off
rem Uninstalls the translation of this folder: gives back each package that
rem telepit.txt names as it was before the first install. This folder (the
rem one holding telepit.txt, tarnwick.exe and DelZip179.dll) is the source
rem sub-folder; the folder above it is the game's. Double-click it.
setlocal
for %%I in ("%~dp0.") do set "SUB=%%~nxI"
for %%I in ("%~dp0..") do set "GAME=%%~fI"
if not "%GAME:~-1%"=="\" set "GAME=%GAME%\"
start "" /wait "%~dp0tarnwick.exe" --uninstall telepit.txt "%GAME%" "%SUB%\"
exit /b %ERRORLEVEL%
