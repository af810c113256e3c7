#!/usr/bin/env bash
# Include arrows of the component's sources run downwards only:
#   check_floors.sh SRC_DIR
# Every `#include "..."` of every file under SRC_DIR that names a file of
# another folder of SRC_DIR is an arrow from the including folder to that
# folder; an arrow to a higher floor, or sideways on one floor except where
# SIDEWAYS allows it, is printed as
#   FILE:LINE: FROM -> TO ("INCLUDE")
# and makes the check fail (status 1). A folder on no floor fails too, so
# that a new folder is placed deliberately. Public headers (<lexo/...>,
# <svcbase/...>) sit below every floor and are not arrows.
set -u

# The folders that hold the operations on one dictionary (slots 11-25).
# More than one may be named, separated by blanks.
SLOT_FOLDERS=${LEXO_SLOT_FOLDERS:-dctops}

# Floors from the bottom up; folders on one line share a floor.
FLOORS=(
    "foundation"
    "dictionary"
    "binary"
    "$SLOT_FOLDERS"
    "iterator manager text"
    "interface"
)

# Sideways arrows that the shared floor needs: the text writer walks the
# dictionary with an iterator of its own. FROM>TO.
SIDEWAYS="text>iterator"

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: check_floors.sh SRC_DIR" >&2
    exit 2
fi
SRC=$(realpath "$1")

declare -A FLOOR_OF=()
for i in "${!FLOORS[@]}"; do
    for folder in ${FLOORS[$i]}; do FLOOR_OF[$folder]=$i; done
done

allowed() { # allowed FROM TO
    local from=$1 to=$2
    [ "$from" = "$to" ] && return 0
    local f=${FLOOR_OF[$from]} t=${FLOOR_OF[$to]}
    [ "$t" -lt "$f" ] && return 0
    if [ "$t" -eq "$f" ]; then
        local pair
        for pair in $SIDEWAYS; do [ "$pair" = "$from>$to" ] && return 0; done
    fi
    return 1
}

# The folder of SRC that an include of FILE names, or nothing when it names
# no file of SRC. Quoted includes are looked up beside the including file
# first, then from SRC (the include path), as the compiler does; an include
# that exists in neither place counts by its first component when that is a
# folder on a floor.
target_folder() { # target_folder FILE INCLUDE
    local file=$1 inc=$2 path=""
    if [ -e "$(dirname "$file")/$inc" ]; then
        path=$(realpath -m --relative-to="$SRC" "$(dirname "$file")/$inc")
    elif [ -e "$SRC/$inc" ]; then
        path=$(realpath -m --relative-to="$SRC" "$SRC/$inc")
    else
        path=$inc
    fi
    case "$path" in
    ../* | /*) return ;;
    */*) ;;
    *) return ;;
    esac
    local folder=${path%%/*}
    [ -n "${FLOOR_OF[$folder]+x}" ] && echo "$folder"
}

bad=0
while IFS= read -r -d '' file; do
    rel=$(realpath --relative-to="$SRC" "$file")
    case "$rel" in
    */*) from=${rel%%/*} ;;
    *) from="" ;;
    esac
    if [ -z "$from" ] || [ -z "${FLOOR_OF[$from]+x}" ]; then
        echo "src/$rel: in a folder that is on no floor"
        bad=1
        continue
    fi
    while IFS= read -r hit; do
        line=${hit%%:*}
        inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${hit#*:}")
        to=$(target_folder "$file" "$inc")
        [ -z "$to" ] && continue
        if ! allowed "$from" "$to"; then
            echo "src/$rel:$line: $from -> $to (\"$inc\")"
            bad=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done < <(find "$SRC" -type f -print0 | sort -z)

if [ "$bad" -ne 0 ]; then
    echo "include arrows run upwards or sideways (floors, bottom up: $(printf '[%s] ' "${FLOORS[@]}"))"
    exit 1
fi
echo "include floors: every arrow runs downwards"
