#!/bin/sh
# Run-after program of the sample: started from the bundle once the payload is in place.
date > "${VARNO_MAC_ROOT:-}/Users/Shared/Sample Studio installed.txt"
