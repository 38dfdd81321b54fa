# Sourced by the picture scripts (tools/readme-picture.sh, tools/web-picture.sh): fills a
# fresh data folder for Kelvix on the built-in demo network so that both lists are polled
# from the start.
#
#   demo_data PROGRAM DIR
#
# The settings (set1.txt) say: group polling, 1000 ms conversion, a cycle every 2 s,
# 100 retries, autostart and autoload on, special interval 5 s. The lists file (set2.txt),
# made from `PROGRAM --scan` of the same network, lists the DS18B20s in the regular list
# and the DS18S20 and the DS2438 in the special list.
demo_data() {
  local program=$1 data=$2
  printf '1,1000,2,100,1,1,5\r\n' >"$data/set1.txt"
  # The scan prints the outline (five cells a row), an empty line, then the tree, one node a
  # line in index order, indented two blanks a level, with its key in brackets.
  "$program" --scan --data-dir "$data" | awk '
BEGIN { part = 0; rows = 0; nodes = 0 }
part == 0 && $0 == "" { part = 1; next }
part == 0 { outline[rows++] = $0; next }
part == 1 && /^ *[^ ].*\[.*\]/ {
  match($0, /^ */); depth = RLENGTH / 2
  line = substr($0, RLENGTH + 1)
  name = line; sub(/ \[.*$/, "", name)
  key = line; sub(/^[^[]*\[/, "", key); sub(/\].*$/, "", key)
  nodes++; chain[depth] = name
  path = chain[0]; for (d = 1; d <= depth; d++) path = path "\\" chain[d]
  nodeName[nodes] = name; nodeKey[nodes] = key; nodePath[nodes] = path
}
END {
  split(outline[1], root, ",")
  out = root[2] ","
  for (r = 0; r < rows; r++) out = out outline[r] ","
  nr = 0; ns = 0
  for (i = 1; i <= nodes; i++) {
    family = substr(nodeKey[i], 1, 2)
    row = nodeName[i] "," i "," nodeKey[i] ","
    if (family == "28") { reg[nr] = row nr "," nodePath[i] ","; nr++ }
    else if (family == "26" || family == "10") { spc[ns] = row ns "," nodePath[i] ","; ns++ }
  }
  out = out nr ","; for (r = 0; r < nr; r++) out = out reg[r]
  out = out ns ","; for (r = 0; r < ns; r++) out = out spc[r]
  printf "%s\r\n", out
}
' >"$data/set2.txt"
}
