# What the test scripts of kalmo.exe share; sourced, not run.

failures=0

check() { # name, condition's status, what was seen; counts the failures in `failures`
  if [[ $2 -eq 0 ]]; then
    echo "ok      $1"
  else
    echo "FAILED  $1: $3"
    failures=$((failures + 1))
  fi
}

# Files of bytes that text mode would change: ^Z, CR, LF and NUL among random ones; past 64 KiB,
# the first 64 KiB again.
make_file() { # path, size, seed
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(seed)
special = b"\x1a\r\n\x00"
data = bytes(special[r.randrange(4)] if r.random() < 0.5 else r.randrange(256) for _ in range(min(size, 1 << 16)))
data = (data * (size // max(len(data), 1) + 1))[:size]
open(path, "wb").write(data)
PY
}
