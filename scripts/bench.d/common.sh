# Shared by the programs in scripts/bench.d (sourced, not run: it is not executable).
# Figures are printed one a line as "name: value unit". A figure measured over rounds is printed
# as its median under its own name, and its spread as the minimum and the maximum under the name
# followed by "_min" and "_max".

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", (b > 0 ? a / b : 0) }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { printf '%s\n' "$@" | sort -g | head -1; }
maximum() { printf '%s\n' "$@" | sort -g | tail -1; }

# figure NAME FORMAT UNIT VALUE...: the median as NAME, the minimum as NAME_min, the maximum as
# NAME_max.
figure() {
  local name=$1 format=$2 unit=$3
  shift 3
  printf "%s: $format %s\n" "$name" "$(median "$@")" "$unit"
  printf "%s_min: $format %s\n" "$name" "$(minimum "$@")" "$unit"
  printf "%s_max: $format %s\n" "$name" "$(maximum "$@")" "$unit"
}

# The one-minute load average now; the programs sample it after every timed run.
load_now() { cut -d' ' -f1 /proc/loadavg; }
# load_figure NAME VALUE...: the load average while the rounds ran, as median and highest sample.
load_figure() {
  local name=$1
  shift
  printf '%s: %.2f\n' "$name" "$(median "$@")"
  printf '%s_max: %.2f\n' "$name" "$(maximum "$@")"
}

# Peak resident memory, in KiB, from a report of /usr/bin/time -v.
peak_kib() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$1"; }

[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }
