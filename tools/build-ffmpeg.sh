#!/usr/bin/env bash
# Provides FFmpeg 7.1 or later (the MOV writer needs the "hybrid_fragmented"
# movflag). A system FFmpeg of 7.1 or later is used as it is; otherwise a
# minimal static FFmpeg is built from Debian's own source package, with our
# patches from tools/ffmpeg-patches applied (a faster DNxHD encoder that
# writes the same bits), and cached outside the work tree, keyed by version,
# configuration and patches, so later builds take seconds. Prints the prefix
# to use (empty for the system one).
#
# PELAGORA_FFMPEG_UNPATCHED=1 gives the same build without the patches (for
# the benchmarks' comparison and for recording the unpatched encoder's
# output); PELAGORA_FORCE_FFMPEG_BUILD=1 ignores a system FFmpeg.
# With the argument "windows" it cross-builds the same patched FFmpeg for
# 64-bit Windows with MinGW-w64 instead (never the system's), cached beside
# the Linux build under a key of its own.
set -euo pipefail
TARGET="${1:-linux}"

SUITE=trixie
CACHE_ROOT="${PELAGORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pelagora-build}"
PATCH_DIR="$(cd "$(dirname "$0")" && pwd)/ffmpeg-patches"
UNPATCHED="${PELAGORA_FFMPEG_UNPATCHED:-0}"

# Only what the recorder, its tests and its benchmarks use.
CONFIG=(
  --disable-everything --disable-autodetect --disable-doc --disable-debug
  --enable-static --disable-shared --enable-pic --enable-pthreads
  --disable-avdevice --disable-postproc
  --enable-avcodec --enable-avformat --enable-avutil --enable-avfilter
  --enable-swscale --enable-swresample
  --enable-encoder=dnxhd,mjpeg,pcm_s24le,pcm_s32le,pcm_s16le,rawvideo
  --enable-decoder=dnxhd,mjpeg,pcm_s24le,pcm_s32le,pcm_s16le,rawvideo
  --enable-muxer=mov,wav,null,framemd5,framecrc,rawvideo,mjpeg
  --enable-demuxer=mov,wav,rawvideo,mjpeg,image2
  --enable-parser=dnxhd,mjpeg
  --enable-protocol=file,pipe
  --enable-filter=scale,format,null,anull,aformat,aresample,atrim,trim,crop,hflip,vflip,transpose,setpts,asetpts
  --enable-ffmpeg --enable-ffprobe
)

# The Windows build: the same libraries, Windows' own threads in place of
# pthreads, and of the programs only ffprobe.exe, self-contained, which the
# package carries for the project builder and the system check.
if [ "$TARGET" = windows ]; then
  win=()
  for o in "${CONFIG[@]}"; do
    case "$o" in --enable-pthreads|--enable-pic|--enable-ffmpeg) ;; *) win+=("$o") ;; esac
  done
  # GCC for 64-bit Windows may spill 32-byte vectors with aligned moves to a
  # stack aligned to 16 bytes only (GCC bug 54412); assembled as unaligned
  # moves they cannot fault, so the encoder's AVX2 forms are built too.
  CONFIG=("${win[@]}" --disable-ffmpeg --disable-ffplay --extra-ldflags=-static --enable-w32threads
          "--extra-cflags=-Wa,-muse-unaligned-vector-move -DFF_UNALIGNED_VECTOR_MOVES=1"
          --enable-cross-compile --target-os=mingw32 --arch=x86_64
          --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix
          --cxx=x86_64-w64-mingw32-g++-posix --pkg-config=false)
elif [ "$TARGET" != linux ]; then
  echo "usage: $0 [linux|windows]" >&2; exit 2
fi
NAME=ffmpeg; [ "$TARGET" = windows ] && NAME=ffmpeg-win64

log() { echo "[$NAME] $*" >&2; }

system_ok() {
  pkg-config --exists 'libavformat >= 61.7.100' 2>/dev/null
}

if [ "$TARGET" = linux ] && [ "${PELAGORA_FORCE_FFMPEG_BUILD:-0}" != 1 ] && [ "$UNPATCHED" != 1 ] && system_ok; then
  log "system FFmpeg $(pkg-config --modversion libavformat) is recent enough (without our encoder patches)"
  echo ""
  exit 0
fi

PATCHES=()
if [ "$UNPATCHED" != 1 ]; then
  for p in "$PATCH_DIR"/*.patch; do [ -f "$p" ] && PATCHES+=("$p"); done
fi
# The configuration alone keys the unpatched build; the patches' contents
# are part of the patched build's key, so a changed patch rebuilds.
key=$( { printf '%s\n' "${CONFIG[@]}"; [ ${#PATCHES[@]} -eq 0 ] || cat "${PATCHES[@]}"; } | sha256sum | cut -c1-12)

cached() {
  # The version is pinned by what was cached; look for any cached 7.1.x first.
  for d in "$CACHE_ROOT"/"$NAME"-7.1.*-"$key"; do
    if [ -f "$d/.complete" ]; then
      log "using cached $d"
      echo "$d"
      return 0
    fi
  done
  return 1
}
cached && exit 0

# One build per key at a time: builds of other work trees wait for it and
# then use its result.
mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.build-$key.lock"
flock 9
cached && exit 0

# Private apt state, so the machine's own apt configuration is left alone.
# The archive keyring makes apt verify the signature of what it fetches.
work="$CACHE_ROOT/src"
apt_state="$CACHE_ROOT/apt"
mkdir -p "$work" "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $SUITE main" \
  > "$apt_state/sources.list"
APT_OPTS=(
  -o "Dir::Etc::SourceList=$apt_state/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_state/lists"
  -o "Dir::Cache=$apt_state/cache"
)
# A source package fetched before is used again (the version stays pinned,
# and no network is needed); otherwise the suite's current one is fetched.
version=""
for dsc in "$work"/ffmpeg_7.1.*.dsc; do
  [ -f "$dsc" ] && version=$(awk '/^Version:/{print $2; exit}' "$dsc")
done
if [ -z "$version" ]; then
  log "fetching the source index of Debian $SUITE"
  apt-get "${APT_OPTS[@]}" -q update >&2
  version=$(apt-cache "${APT_OPTS[@]}" showsrc ffmpeg | awk '/^Version:/{print $2; exit}')
fi
upstream=${version#*:}; upstream=${upstream%%-*}
case "$upstream" in 7.1.*) ;; *) log "Debian $SUITE has FFmpeg $upstream, not 7.1.x"; exit 1 ;; esac
prefix="$CACHE_ROOT/$NAME-$upstream-$key"

# Built in a folder of its own, so the unpacked source other builds and
# people read in $work is never touched.
build="$CACHE_ROOT/build-$upstream-$key"
rm -rf "$build"
mkdir -p "$build"
cd "$work"
log "unpacking ffmpeg $version"
[ -f ffmpeg_"${version#*:}".dsc ] || apt-get "${APT_OPTS[@]}" -q source --download-only "ffmpeg=$version" >&2
dpkg-source -x ffmpeg_"${version#*:}".dsc "$build/ffmpeg-$upstream" >&2
cd "$build/ffmpeg-$upstream"
for p in "${PATCHES[@]}"; do
  log "applying $(basename "$p")"
  patch -p1 --forward --batch < "$p" >&2
done
log "configuring"
rm -rf "$prefix"
./configure --prefix="$prefix" "${CONFIG[@]}" >&2
jobs="${PELAGORA_JOBS:-$(nproc)}"
log "building with $jobs jobs"
started=$(date +%s)
make -j"$jobs" >&2
if [ "$TARGET" = windows ]; then
  # The encoder's AVX2 forms are safe there only if no aligned vector move
  # was left for a spill to a 16-byte aligned stack to fault on.
  for o in libavcodec/dnxhdenc.o libavcodec/x86/fdct.o; do
    if x86_64-w64-mingw32-objdump -d "$o" | grep -qE '[[:space:]]vmov(dqa|aps|apd)(32|64)?[[:space:]]'; then
      log "$o still has aligned vector moves: the assembler did not take -muse-unaligned-vector-move"
      exit 1
    fi
  done
fi
make install >&2
log "built in $(( $(date +%s) - started )) s"
# The licence texts travel with every program built from these libraries.
mkdir -p "$prefix/share/licenses/ffmpeg" && cp LICENSE.md COPYING.* "$prefix/share/licenses/ffmpeg/"
printf '%s\n' "${CONFIG[@]}" >"$prefix/share/licenses/ffmpeg/configuration.txt"
# Keep doc/examples beside the build: they are the reference for the API calls.
mkdir -p "$prefix/share/ffmpeg-examples" && cp -r doc/examples/. "$prefix/share/ffmpeg-examples/"
touch "$prefix/.complete"
cd "$CACHE_ROOT"
rm -rf "$build"
log "installed in $prefix"
echo "$prefix"
