#!/bin/sh
# Run-before program of the sample: it holds the installation while it looks around, then lets
# it go on with a word for the user. It speaks through the clipboard: on a Mac with pbcopy, in
# the emulated Mac through the file that VARNO_CLIPBOARD_FILE names.
put() {
  if [ -n "${VARNO_CLIPBOARD_FILE:-}" ]; then
    printf '%s' "$1" > "$VARNO_CLIPBOARD_FILE.w" && mv "$VARNO_CLIPBOARD_FILE.w" "$VARNO_CLIPBOARD_FILE"
  else
    printf '%s' "$1" | pbcopy
  fi
}
put "VarnosetWait"                      # within 3 seconds: "still at work"
sleep 2                                 # the checks a real program would make
if [ -e "${VARNO_MAC_ROOT:-}/Applications/Sample Studio/Pro.lock" ]; then
  put "VarnosetAbort:Sample Studio is open. Quit it, then run this installer again."
else
  put "VarnosetDone:Sample Studio can be installed."
fi
