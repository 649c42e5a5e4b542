@echo off
rem Installs the translation of this folder into the game. This folder (the
rem one holding telepit.txt, tarnwick.exe and DelZip179.dll) is the source
rem sub-folder; the folder above it is the game's. Double-click it.
rem eltavolit.bat calls it with --uninstall, which asks first (i/n: any other
rem answer, or none, leaves everything as it is), ellenoriz.bat with --check,
rem which changes nothing. When the program ends it says what happened and
rem waits for a key.
rem The texts below are in code page 852, the console's on a Hungarian
rem Windows, so that their letters show as written: edit them in that code page.
setlocal
for %%I in ("%~dp0.") do set "SUB=%%~nxI"
for %%I in ("%~dp0..") do set "GAME=%%~fI"
if not "%GAME:~-1%"=="\" set "GAME=%GAME%\"
set "LOG=%GAME%Quillmarsh.log"
if "%~1"=="--uninstall" goto uninstall
if "%~1"=="--check" goto check

start "" /wait "%~dp0tarnwick.exe" telepit.txt "%GAME%" "%SUB%\"
set "CODE=%ERRORLEVEL%"
echo.
if "%CODE%"=="0" echo A magyar¡t s telep¡t‚se befejez‹d”tt.
if "%CODE%"=="0" goto end
if "%CODE%"=="2" echo A magyar¡t s telep¡t‚se befejez‹d”tt, de n‚h ny t‚telt nem sikerlt telep¡teni. A hib kat a napl¢ "HIBA" kezdetû sorai sorolj k fel:
if "%CODE%"=="2" goto show_log
echo A telep¡t‚s hiba miatt f‚lbemaradt, kil‚p‚si k¢d: %CODE%. A magyar¡t s nincs teljesen telep¡tve.
echo Az okot a hibazenet ¡rja le; a napl¢:
goto show_log

:uninstall
set "ANSWER="
set /p "ANSWER=Biztosan elt vol¡tod a magyar¡t st? A j t‚k csomagjai visszakapj k a telep¡t‚s el‹tti  llapotukat. (i/n) "
if /i "%ANSWER%"=="i" goto confirmed
if /i "%ANSWER%"=="igen" goto confirmed
echo Az elt vol¡t s elmaradt, semmi sem v ltozott.
set "CODE=1"
goto end
:confirmed
start "" /wait "%~dp0tarnwick.exe" --uninstall telepit.txt "%GAME%" "%SUB%\"
set "CODE=%ERRORLEVEL%"
echo.
if "%CODE%"=="0" echo A magyar¡t s elt vol¡t sa befejez‹d”tt: a csomagok visszakapt k a telep¡t‚s el‹tti  llapotukat.
if "%CODE%"=="0" goto end
if "%CODE%"=="2" echo A magyar¡t s elt vol¡t sa befejez‹d”tt, de n‚h ny csomagot nem sikerlt vissza ll¡tani. A hib kat a napl¢ "HIBA" kezdetû sorai sorolj k fel:
if "%CODE%"=="2" goto show_log
echo Az elt vol¡t s hiba miatt f‚lbemaradt, kil‚p‚si k¢d: %CODE%.
echo Az okot a hibazenet ¡rja le; a napl¢:
goto show_log

:check
rem The program writes its report to this console.
start "" /wait "%~dp0tarnwick.exe" --check telepit.txt "%GAME%" "%SUB%\"
set "CODE=%ERRORLEVEL%"
echo.
if "%CODE%"=="1" echo Az ellen‹rz‚s le llt: a telep¡t‚s is itt  llna meg. Az okot a jelent‚s "why:" sora ¡rja le.
if "%CODE%"=="1" goto end
echo Az ellen‹rz‚s k‚sz, semmi sem v ltozott. A jelent‚s "translation:" sora mondja meg,
echo telep¡tve van-e a magyar¡t s, vagy h ny f jlja nem olyan m r, amilyennek a magyar¡t s hozza.
goto end

rem The log's path may hold characters cmd would obey: it is expanded late.
:show_log
setlocal EnableDelayedExpansion
echo !LOG!
endlocal

:end
echo.
echo A bez r shoz nyomj meg egy billentyût...
pause >nul
exit /b %CODE%
