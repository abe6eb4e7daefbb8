#!/usr/bin/env bash
# Runs the logger unit's command line as systemd would (specifiers, $$, the environment of its
# Environment= line and of the settings files) with a stand-in logger that prints its arguments,
# for the settings of several meters sharing one settings file.
#   logger_unit_test.sh UNIT_TEMPLATE
set -euo pipefail
template=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@"\n' > "$work/bin/ionlog-logger"
chmod +x "$work/bin/ionlog-logger"

# Continued lines joined, the build's bindir put in.
unit=$(sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba}' -e "s|@CMAKE_INSTALL_FULL_BINDIR@|$work/bin|" "$template")
expand() {  # systemd's specifiers (%i, %I, %%), then $$
  INST=$1 perl -pe 's/%([iI%])/$1 eq "%" ? "%" : $ENV{INST}/ge; s/\$\$/\$/g'
}

failures=0
# instance | settings (shared file, then the meter's own) | the logger's arguments after "poll"
check() {
  local instance=$1 settings=$2 want=$3
  local exec_line env_line script got
  exec_line=$(grep '^ExecStart=' <<<"$unit" | expand "$instance")
  env_line=$(grep '^Environment=' <<<"$unit" | expand "$instance")
  [[ "$exec_line" == "ExecStart=/bin/sh -c '"*"' ionlog-logger $instance" ]] ||
    { echo "unexpected ExecStart: $exec_line"; exit 1; }
  script=${exec_line#ExecStart=/bin/sh -c \'}
  script=${script%\' ionlog-logger *}
  # Settings files are read after Environment= and override it.
  read -r -a unit_env <<<"${env_line#Environment=}"
  read -r -a file_env <<<"$settings"
  got=$(env -i PATH=/usr/bin:/bin "${unit_env[@]}" "${file_env[@]}" \
        sh -c "$script" ionlog-logger "$instance" | tr '\n' ' ')
  got=${got% }
  if [ "$got" != "poll $want" ]; then
    printf 'instance %s with %s:\n  got:  %s\n  want: poll %s\n' "$instance" "$settings" "$got" "$want"
    failures=$((failures + 1))
  fi
}
base="--interval 3 --table DATA.DBF"
check meter1 "IONLOG_MQTT_URL=mqtt://broker.lab:1883 IONLOG_PORT=ttyUSB0" \
  "--port ttyUSB0 $base --mqtt mqtt://meter1@broker.lab:1883/lab/meter1"
check meter2 "IONLOG_MQTT_URL=mqtts://broker.lab/ IONLOG_MQTT_CA=/etc/ionlog/ca.crt IONLOG_PORT=/dev/serial/by-id/usb-x IONLOG_INTERVAL=10" \
  "--port /dev/serial/by-id/usb-x --interval 10 --table DATA.DBF --mqtt mqtts://meter2@broker.lab/lab/meter2 --mqtt-ca /etc/ionlog/ca.crt"
# A URL with a prefix of its own (settings from before the meter's name was the instance).
check ttyUSB0 "IONLOG_MQTT_URL=mqtt://127.0.0.1:1883/lab/meter1" \
  "--port ttyUSB0 $base --mqtt mqtt://127.0.0.1:1883/lab/meter1"
check meter3 "IONLOG_MQTT_URL=mqtt://ops@broker.lab IONLOG_MQTT_PREFIX=plant/a IONLOG_PORT=ttyS0" \
  "--port ttyS0 $base --mqtt mqtt://ops@broker.lab/plant/a"
check meter4 "IONLOG_MQTT_URL=mqtt://broker.lab IONLOG_MQTT_USER= IONLOG_PORT=ttyS1" \
  "--port ttyS1 $base --mqtt mqtt://broker.lab/lab/meter4"
check meter5 "IONLOG_PORT=ttyACM0 IONLOG_ALARMS=/etc/ionlog/alarms.ini" \
  "--port ttyACM0 $base --alarms /etc/ionlog/alarms.ini"
[ "$failures" = 0 ] && echo "unit command lines as expected"
exit "$failures"
