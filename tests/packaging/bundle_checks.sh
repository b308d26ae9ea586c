# What the packaging tests share (sourced): failures, the plug-in's URI, and the checks of an
# LV2 bundle folder and of a tree that `cmake --install` filled.
uri=urn:tessivane:tessivaneF3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# bundle_is_whole DIR: the bundle holds its module and both descriptions.
bundle_is_whole() {
  local file
  for file in tessivane.so manifest.ttl tessivane.ttl; do
    [ -f "$1/$file" ] || fail "$1 has no $file: $(ls -A "$1" 2>/dev/null | tr '\n' ' ')"
  done
}

# bundle_has_no_descriptions_alone DIR: descriptions only beside their module.
bundle_has_no_descriptions_alone() {
  if [ ! -f "$1/tessivane.so" ] && ls "$1"/*.ttl >/dev/null 2>&1; then
    fail "$1 holds descriptions without its module: $(ls -A "$1" | tr '\n' ' ')"
  fi
}

# hosts_load LV2_DIR SIGNAL WORK: lv2info describes the plug-in found through LV2_PATH=LV2_DIR
# and lv2apply loads it and crosses SIGNAL over into six channels. TESSIVANE_HOST_PRELOAD, when
# set, is preloaded into those hosts alone (a sanitizer's runtime for a plug-in built with it).
hosts_load() {
  local info host=(env ${TESSIVANE_HOST_PRELOAD:+LD_PRELOAD=$TESSIVANE_HOST_PRELOAD} LV2_PATH=$1)
  info=$("${host[@]}" lv2info "$uri" 2>&1) || fail "lv2info $uri with LV2_PATH=$1: $info"
  grep -q "Binary: *file://$1/tessivane.lv2/tessivane.so" <<<"$info" ||
    fail "lv2info with LV2_PATH=$1 names another module: $(grep Binary <<<"$info")"
  local out
  out=$("${host[@]}" lv2apply -i "$2" -o "$3/lv2apply.wav" "$uri" 2>&1) || fail "lv2apply with LV2_PATH=$1: $out"
  # A six-channel WAV: the channel count at byte 22 of the header.
  [ "$(od -An -tu2 -j22 -N2 "$3/lv2apply.wav" 2>/dev/null | tr -d ' ')" = 6 ] ||
    fail "lv2apply with LV2_PATH=$1 wrote no six-channel file"
}

# installed_tree_works PREFIX SIGNAL WORK: the installed command runs with the module beside
# it, the installed bundle loads, and the man page and the bash completion are in place.
installed_tree_works() {
  local prefix=$1 tool=$1/bin/tessivane out
  out=$("$tool" --defaults info 2>&1) || fail "the installed tessivane info: $out"
  grep -q "$prefix/bin/foo_tessivane.so" <<<"$out" || fail "the installed command loads another module: $out"
  out=$("$tool" -q --defaults process "$2" -o "$3/installed.wav" 2>&1) || fail "the installed tessivane process: $out"
  bundle_is_whole "$prefix/lib/lv2/tessivane.lv2"
  hosts_load "$prefix/lib/lv2" "$2" "$3"
  local page=$prefix/share/man/man1/tessivane.1
  if [ -f "$page" ]; then
    local text
    text=$(MANWIDTH=200 man -l "$page" 2>/dev/null) || fail "man cannot read $page"
    for part in "tessivane process" "tessivane settings set" "--verbose" "crossover.mid-low" "EXIT STATUS"; do
      grep -qF -- "$part" <<<"$text" || fail "the man page lacks '$part'"
    done
  else
    fail "no man page $page"
  fi
  local completion=$prefix/share/bash-completion/completions/tessivane
  [ -f "$completion" ] || fail "no bash completion $completion"
  bash -c "source '$completion' && complete -p tessivane" >/dev/null 2>&1 || fail "$completion does not register"
}
