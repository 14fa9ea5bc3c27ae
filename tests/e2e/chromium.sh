#!/bin/sh
# Starts Debian's Chromium for the test driver with the --disable-features and --enable-features
# switches merged into one each: Chromium keeps only the last of each, so the driver's own
# list would otherwise silently replace Playwright's (which keeps Chromium off the network).
disable= enable= n=$#
for arg; do
  case $arg in
    --disable-features=*) disable=$disable${disable:+,}${arg#*=} ;;
    --enable-features=*) enable=$enable${enable:+,}${arg#*=} ;;
    *) set -- "$@" "$arg" ;;
  esac
done
shift "$n"
[ -n "$disable" ] && set -- "$@" "--disable-features=$disable"
[ -n "$enable" ] && set -- "$@" "--enable-features=$enable"
exec /usr/bin/chromium "$@"
