#!/bin/sh
# Builds the agent from exactly the sources the container image's build stage gets, without a
# container engine: the COPY instructions of deploy/Dockerfile's first stage are copied from the
# repository into a fresh folder (standing for its WORKDIR), then the RUN instructions that
# follow them run there as written. Each COPY source must also be admitted by
# Dockerfile.dockerignore, or the engine would not send it. The compilers run ORBISK_JOBS at a
# time (default 2), and the build must be free of warnings.
#
# With --inputs-of BUILD, nothing is compiled: the build stage's commands run as written but
# for `cmake --build`, which only checks its graph (ninja -n), and then every file of the
# repository that BUILD (a Ninja build of the same tree) read to compile and link orbisk, headers
# included, must be in the fresh folder. That proves the same as the build, in seconds.
#
# usage: container_build_test.sh <repository> [--inputs-of <build dir>]
set -eu

repo=$1
inputs_of=""
if [ "${2:-}" = --inputs-of ]; then
  inputs_of=$3
fi
dockerfile=$repo/deploy/Dockerfile
ignore=$repo/deploy/Dockerfile.dockerignore

work=$(mktemp -d "${TMPDIR:-/tmp}/orbisk-container-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
context=$work/src

# The build stage's instructions, one a line, continuation lines joined: "WORKDIR<TAB>folder",
# "COPY<TAB>sources<TAB>destination" and "RUN<TAB>command" (RUN only after the first COPY: the
# packages are this machine's own, installed by scripts/install-deps); and "ARTIFACT<TAB>path"
# for what a later stage copies out of it.
awk '
  function flush() {
    if (line == "") return
    n = split(line, word, /[ \t]+/)
    verb = toupper(word[1])
    if (verb == "FROM") stage++
    if (stage == 1 && verb == "WORKDIR") printf "WORKDIR\t%s\n", word[2]
    if (verb == "COPY") {
      sources = ""
      from = 0
      for (i = 2; i < n; i++) {
        if (word[i] ~ /^--from/) from = 1
        if (word[i] !~ /^--/) sources = sources (sources == "" ? "" : " ") word[i]
      }
      if (from && stage > 1) printf "ARTIFACT\t%s\n", sources
      if (!from && stage == 1) { printf "COPY\t%s\t%s\n", sources, word[n]; copied = 1 }
    }
    if (stage == 1 && verb == "RUN" && copied) {
      sub(/^[ \t]*[Rr][Uu][Nn][ \t]+/, "", line)
      printf "RUN\t%s\n", line
    }
    line = ""
  }
  /^[ \t]*#/ && line == "" { next }
  {
    text = $0
    continued = sub(/\\[ \t]*$/, "", text)
    line = line (line == "" ? "" : " ") text
    if (!continued) flush()
  }
  END { flush() }
' "$dockerfile" >"$work/steps"

grep -q '^COPY' "$work/steps" || { echo "FAIL: no COPY instruction found in $dockerfile" >&2; exit 1; }
grep -q '^RUN' "$work/steps" || { echo "FAIL: no build command found after the COPY instructions" >&2; exit 1; }

mkdir -p "$context"
tab=$(printf '\t')
workdir=/
while IFS="$tab" read -r verb what destination; do
  case $verb in
  WORKDIR) workdir=$what ;;
  COPY)
    case $destination in
    /*) echo "FAIL: COPY to the absolute path $destination; expected a path in the WORKDIR" >&2; exit 1 ;;
    esac
    mkdir -p "$context/$destination"
    for source in $what; do
      grep -qx "!$source" "$ignore" ||
        { echo "FAIL: $source is copied, but Dockerfile.dockerignore does not admit it" >&2; exit 1; }
      [ -e "$repo/$source" ] || { echo "FAIL: COPY source $source does not exist" >&2; exit 1; }
      echo "COPY $source -> $destination"
      # "COPY dir dir" copies the folder's content into dir; "COPY file ./" the file into ./.
      if [ -d "$repo/$source" ]; then
        mkdir -p "$context/$destination"
        cp -R "$repo/$source/." "$context/$destination/"
      else
        cp "$repo/$source" "$context/$destination/"
      fi
    done
    ;;
  RUN)
    echo "RUN $what"
    path=$PATH
    if [ -n "$inputs_of" ]; then
      # A cmake that configures as asked and, asked to build, checks the graph only.
      mkdir -p "$work/bin"
      real_cmake=$(command -v cmake)
      printf '#!/bin/sh\nif [ "$1" = --build ]; then exec "%s" "$@" -- -n; fi\nexec "%s" "$@"\n' \
        "$real_cmake" "$real_cmake" >"$work/bin/cmake"
      chmod +x "$work/bin/cmake"
      path=$work/bin:$PATH
    fi
    if ! (cd "$context" && PATH=$path CMAKE_BUILD_PARALLEL_LEVEL=${ORBISK_JOBS:-2} sh -c "$what") </dev/null >"$work/run.log" 2>&1; then
      cat "$work/run.log" >&2
      echo "FAIL: the build stage's command failed in a folder holding only the copied sources" >&2
      exit 1
    fi
    if grep -n 'warning:' "$work/run.log" >&2; then
      echo "FAIL: the image build gives warnings" >&2
      exit 1
    fi
    ;;
  esac
done <"$work/steps"

if [ -n "$inputs_of" ]; then
  # Every file of the repository that compiling and linking orbisk read, headers included.
  ninja -C "$inputs_of" -t inputs orbisk >"$work/inputs"
  grep '\.o$' "$work/inputs" | while read -r object; do
    ninja -C "$inputs_of" -t deps "$object" | sed -n 's/^    //p'
  done >>"$work/inputs"
  missing=0
  for file in $(sort -u "$work/inputs"); do
    case $file in
    "$inputs_of"/*) continue ;; # made by the build
    "$repo"/*) relative=${file#"$repo"/} ;;
    *) continue ;; # the system's, or made by the build (named from its folder)
    esac
    if [ ! -e "$context/$relative" ]; then
      echo "FAIL: building orbisk reads $relative, which the image build does not copy" >&2
      missing=$((missing + 1))
    fi
  done
  [ "$missing" -eq 0 ] || exit 1
  echo "container build checks passed: every input of orbisk is among the copied sources"
  exit 0
fi

# What the run stage takes from the build stage: a path in the WORKDIR, which the build made.
artifact=$(sed -n 's/^ARTIFACT\t//p' "$work/steps")
case $artifact in
"${workdir%/}"/?*) binary=$context/${artifact#"${workdir%/}"/} ;;
*) echo "FAIL: the run stage copies '$artifact', not a file of the WORKDIR $workdir" >&2; exit 1 ;;
esac
[ -x "$binary" ] || { echo "FAIL: the build stage left no $artifact" >&2; exit 1; }
out=$("$binary" -v)
case $out in
"orbisk v"*) ;;
*) echo "FAIL: the image's binary says '$out' to -v" >&2; exit 1 ;;
esac
echo "container build checks passed: $out"
