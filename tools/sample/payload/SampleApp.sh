#!/bin/sh
echo "Sample App says hello"
