#!/bin/sh
echo "Sample Studio 1.0 ($(cat "$(dirname "$0")/Edition.txt"))"
