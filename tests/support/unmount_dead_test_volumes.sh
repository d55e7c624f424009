#!/bin/sh
# Takes away the volumes that a test process mounted (tests/support/
# test_volumes.h) and left behind when it died: mount points named
# keslet-volume-PID whose process is gone. Those of a test still running,
# in this build tree or another, stay.
awk '{ print $2 }' /proc/mounts | grep '/keslet-volume-[0-9][0-9]*$' | while read -r point; do
  pid=${point##*-}
  if ! kill -0 "$pid" 2>/dev/null; then
    umount -l "$point" 2>/dev/null && echo "unmounted $point, left by process $pid"
  fi
done
exit 0
