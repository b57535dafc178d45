#!/bin/sh
# dmesg after more lines than the log holds: it first says how many were
# dropped, and those with the lines it shows are all that were written.
# dmesg_dropped.sh SIM
set -u
sim=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

opens=3000
{
	echo load
	echo set log off
	i=0
	while [ $i -lt $opens ]; do
		echo open
		echo close
		i=$((i + 1))
	done
	echo "# dmesg"
	echo dmesg
} >"$work/script"
"$sim" "$work/script" >"$work/out" 2>"$work/err" </dev/null || {
	echo "the simulator failed:"; cat "$work/err"; exit 1
}
sed -n '/^> dmesg$/,$p' "$work/out" | sed 1d >"$work/dmesg"
first=$(head -n 1 "$work/dmesg")
dropped=$(echo "$first" | sed -n -E \
	's/^\(([0-9]+) earlier lines dropped: the log keeps the newest 128 KiB\)$/\1/p')
if [ -z "$dropped" ]; then
	echo "dmesg does not begin with the lines dropped: $first"; exit 1
fi
shown=$(($(wc -l <"$work/dmesg") - 1))
written=$((1 + 2 * opens))
if [ $((dropped + shown)) -ne $written ] || [ "$dropped" -eq 0 ]; then
	echo "$dropped dropped and $shown shown, of $written written"; exit 1
fi
if ! tail -n 1 "$work/dmesg" | grep -q 'kx_media_release .*release success'; then
	echo "dmesg does not end with the last close:"; tail -n 1 "$work/dmesg"
	exit 1
fi
