#!/usr/bin/env bash
# Signs a Windows program in place with the maker's certificate (Authenticode,
# SHA-256, the certificate chain inside the signature, the program named
# "Torvex Setup"), with osslsigncode. Everything comes from the environment,
# so that a release pipeline can hold the secrets:
#
#   SIGN_PFX             a PKCS#12 file with the key and the certificate chain, or
#   SIGN_PKCS11_MODULE   the PKCS#11 module of a token that holds the key, with
#   SIGN_KEY             the key's pkcs11: URI and
#   SIGN_CERTS           the certificate chain in PEM, the signer's certificate first;
#   SIGN_PASSWORD        the file's password or the token's PIN, or the name of a
#   SIGN_PASSWORD_FILE   file that holds it (never given on a command line);
#   SIGN_CA_FILE         root certificate(s) the signature is checked against after
#                        signing (default: the self-signed certificates of the chain);
#   SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server (optional);
#   SIGN_TSA_CA_FILE     root certificate(s) of that server (default: the system's);
#   SIGN_URL             the program's web address, shown with its name (optional);
#   SIGN_REPLACE=1       replace the signature of a file that is signed already;
#   SOURCE_DATE_EPOCH    the signing time (default: the time of the last commit);
#   SIGN_PKCS11_ENGINE   the OpenSSL engine for the token (default: "pkcs11").
#
# FILE is changed only when all went well: the certificate is checked first
# (code signing, valid now, belongs to the key), the signature is made into a
# new file and verified there, and that file then takes FILE's place. On any
# failure FILE stays as it was, and the script ends with a message and exit 1.
# Usage: sign.sh FILE
set -euo pipefail
shopt -s nullglob

me=sign.sh
program_name="Torvex Setup"
die() { echo "$me: $*" >&2; exit 1; }

[ $# = 1 ] || die "usage: sign.sh FILE (configured by SIGN_PFX or SIGN_PKCS11_MODULE, see docs/release.md)"
file=$1
[ -f "$file" ] || die "$file: no such file"
[ -r "$file" ] && [ -w "$file" ] || die "$file: cannot be read and written"
command -v osslsigncode >/dev/null || die "osslsigncode is not installed (scripts/setup.sh installs it)"

# A private folder for the password and the certificates, gone at the end
# whatever happens.
umask 077
work=$(mktemp -d)
stage=""
cleanup() { rm -rf "$work"; [ -z "$stage" ] || rm -rf "$stage"; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- What to sign with ----------------------------------------------------------

if [ -n "${SIGN_PFX:-}" ] && [ -n "${SIGN_PKCS11_MODULE:-}" ]; then
  die "set either SIGN_PFX (a key file) or SIGN_PKCS11_MODULE (a token), not both"
elif [ -n "${SIGN_PFX:-}" ]; then
  mode=pfx
  [ -r "$SIGN_PFX" ] || die "SIGN_PFX: cannot read $SIGN_PFX"
elif [ -n "${SIGN_PKCS11_MODULE:-}" ]; then
  mode=token
  [ -r "$SIGN_PKCS11_MODULE" ] || die "SIGN_PKCS11_MODULE: cannot read $SIGN_PKCS11_MODULE"
  [[ "${SIGN_KEY:-}" == pkcs11:* ]] || die "SIGN_KEY must name the key on the token as a pkcs11: URI"
  [ -n "${SIGN_CERTS:-}" ] && [ -r "$SIGN_CERTS" ] || die "SIGN_CERTS must name a readable PEM file with the certificate chain"
else
  die "nothing to sign with: set SIGN_PFX, or SIGN_PKCS11_MODULE with SIGN_KEY and SIGN_CERTS"
fi
what=$([ $mode = pfx ] && echo "the password of $SIGN_PFX" || echo "the token's PIN")

# The password goes to the tools in a file of this user's only, never as an
# argument (which every user of the machine can read).
# A file given is taken by its first line, as OpenSSL takes it.
pass=$work/password
if [ -n "${SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$SIGN_PASSWORD_FILE" ] || die "SIGN_PASSWORD_FILE: cannot read $SIGN_PASSWORD_FILE"
  line=""
  IFS= read -r line <"$SIGN_PASSWORD_FILE" || true
  line=${line%$'\r'}
  printf '%s' "$line" >"$pass"
  unset line
elif [ -n "${SIGN_PASSWORD+set}" ]; then
  printf '%s' "$SIGN_PASSWORD" >"$pass"
else
  die "give $what in SIGN_PASSWORD or in a file named by SIGN_PASSWORD_FILE"
fi
unset SIGN_PASSWORD  # no child process needs it in its environment

# --- The file --------------------------------------------------------------------

u16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' \n'; }
u32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' \n'; }
size=$(stat -c %s "$file")
not_pe() { die "$file is not a PE file (a Windows program): $*"; }
[ "$size" -ge 64 ] && [ "$(head -c2 "$file")" = MZ ] || not_pe "it does not start with MZ"
pe=$(u32 "$file" 60)
[ "$pe" -ge 64 ] && [ $((pe + 24 + 96)) -le "$size" ] || not_pe "no PE header at offset $pe"
[ "$(u32 "$file" "$pe")" = 17744 ] || not_pe "no PE signature at offset $pe"  # "PE\0\0"
case $(u16 "$file" $((pe + 24))) in
  267) dirs=$((pe + 24 + 96)) ;;   # PE32
  523) dirs=$((pe + 24 + 112)) ;;  # PE32+
  *) not_pe "unknown optional header" ;;
esac
[ "$(u32 "$file" $((dirs - 4)))" -ge 5 ] && [ $((dirs + 40)) -le "$size" ] || not_pe "no certificate table entry"
signed=$(u32 "$file" $((dirs + 4 * 8 + 4)))  # size of the certificate table (directory 4)

input=$file
if [ "$signed" != 0 ]; then
  [ "${SIGN_REPLACE:-}" = 1 ] \
    || die "$file is signed already; set SIGN_REPLACE=1 to replace its signature (a second one is never added)"
  osslsigncode remove-signature -in "$file" -out "$work/unsigned.exe" >"$work/log" 2>&1 \
    || die "$file: its old signature could not be removed: $(tail -n 3 "$work/log")"
  input=$work/unsigned.exe
fi

# --- The signing time ------------------------------------------------------------

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH"
  when=$SOURCE_DATE_EPOCH
else
  root=$(cd "$(dirname "$0")/.." && pwd)
  when=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [ -n "$when" ] \
    || die "no signing time: set SOURCE_DATE_EPOCH (outside a git checkout there is no last commit to take it from)"
fi

# --- The certificate -----------------------------------------------------------

leaf=$work/signer.pem
chain=$work/chain.pem
if [ $mode = pfx ]; then
  p12() { openssl pkcs12 -in "$SIGN_PFX" -passin "file:$pass" "$@" 2>"$work/log"; }
  if ! p12 -nokeys -out "$chain"; then
    if grep -qiE 'mac verify|invalid password|bad decrypt' "$work/log"; then
      die "$what is wrong (or $SIGN_PFX is damaged)"
    fi
    die "$SIGN_PFX cannot be read as a PKCS#12 file: $(grep -v '^$' "$work/log" | head -n 2)"
  fi
  p12 -nokeys -clcerts -out "$leaf" || die "$SIGN_PFX: $(head -n 2 "$work/log")"
  [ -s "$leaf" ] || die "$SIGN_PFX holds no certificate for its key"
  # The key's public half, through a pipe: the key is never written anywhere.
  keypub=$(p12 -nocerts -nodes | openssl pkey -pubout 2>/dev/null) || die "$SIGN_PFX holds no readable key"
  [ "$keypub" = "$(openssl x509 -in "$leaf" -noout -pubkey)" ] \
    || die "the key in $SIGN_PFX does not belong to its certificate ($(openssl x509 -in "$leaf" -noout -subject))"
else
  openssl x509 -in "$SIGN_CERTS" -out "$leaf" 2>/dev/null || die "SIGN_CERTS: no certificate in $SIGN_CERTS"
  cp "$SIGN_CERTS" "$chain"
fi

subject=$(openssl x509 -in "$leaf" -noout -subject -nameopt oneline | sed 's/^subject= *//')
openssl x509 -in "$leaf" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing' \
  || die "the certificate \"$subject\" is not for code signing (its extended key usage lacks Code Signing)"
if openssl x509 -in "$leaf" -noout -ext keyUsage 2>/dev/null | grep -q 'Key Usage' \
   && ! openssl x509 -in "$leaf" -noout -ext keyUsage | grep -q 'Digital Signature'; then
  die "the certificate \"$subject\" is not for code signing (its key usage lacks Digital Signature)"
fi
openssl x509 -in "$leaf" -noout -checkend 0 >/dev/null \
  || die "the certificate \"$subject\" has expired ($(openssl x509 -in "$leaf" -noout -enddate | cut -d= -f2))"
not_before=$(date -d "$(openssl x509 -in "$leaf" -noout -startdate | cut -d= -f2)" +%s)
[ "$not_before" -le "$(date +%s)" ] \
  || die "the certificate \"$subject\" is not valid yet (from $(openssl x509 -in "$leaf" -noout -startdate | cut -d= -f2))"

# What the new signature is checked against: the roots named, or the
# self-signed certificates of the chain.
anchors=$work/anchors.pem
if [ -n "${SIGN_CA_FILE:-}" ]; then
  [ -r "$SIGN_CA_FILE" ] || die "SIGN_CA_FILE: cannot read $SIGN_CA_FILE"
  cp "$SIGN_CA_FILE" "$anchors"
else
  awk -v dir="$work" '/-BEGIN CERTIFICATE-/ { n++ } n { print > (dir "/cert-" n ".pem") }' "$chain"
  : >"$anchors"
  for c in "$work"/cert-*.pem; do
    openssl verify -CAfile "$c" "$c" >/dev/null 2>&1 && cat "$c" >>"$anchors"  # self-signed
  done
  [ -s "$anchors" ] || die "the chain holds no root certificate to check the signature against: name the root of your certificate authority in SIGN_CA_FILE"
fi

# --- Sign into a new file beside FILE, check it, put it in FILE's place -------------

stage=$(mktemp -d "$(dirname "$file")/.sign.XXXXXX")
out=$stage/signed
args=(sign -h sha256 -n "$program_name" -time "$when" -readpass "$pass")
[ -z "${SIGN_URL:-}" ] || args+=(-i "$SIGN_URL")
[ -z "${SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$SIGN_TIMESTAMP_URL")
if [ $mode = pfx ]; then
  args+=(-pkcs12 "$SIGN_PFX")
else
  [ -z "${SIGN_PKCS11_ENGINE:-}" ] || args+=(-pkcs11engine "$SIGN_PKCS11_ENGINE")
  args+=(-pkcs11module "$SIGN_PKCS11_MODULE" -key "$SIGN_KEY" -certs "$SIGN_CERTS")
fi
if ! osslsigncode "${args[@]}" -in "$input" -out "$out" >"$work/log" 2>&1; then
  log=$work/log
  if grep -q 'PIN incorrect' "$log"; then die "$what is wrong: the token refused it"
  elif grep -q 'PIN locked' "$log"; then die "the token's PIN is locked"
  elif grep -qiE 'mac verify|invalid password' "$log"; then die "$what is wrong"
  elif grep -q 'key values mismatch' "$log"; then
    die "the key $([ $mode = pfx ] && echo "in $SIGN_PFX" || echo "$SIGN_KEY") does not belong to the certificate \"$subject\""
  elif grep -qiE 'private key was not found|object not found' "$log"; then die "no key at $SIGN_KEY on the token"
  elif grep -qi 'timestamping failed' "$log"; then
    die "no time stamp from $SIGN_TIMESTAMP_URL: $(grep -iE 'failure|error' "$log" | head -n 1)"
  fi
  die "osslsigncode could not sign $file: $(grep -v '^$' "$log" | tail -n 3)"
fi

vargs=(verify -in "$out" -CAfile "$anchors")
[ -z "${SIGN_TSA_CA_FILE:-}" ] || vargs+=(-TSA-CAfile "$SIGN_TSA_CA_FILE")
osslsigncode "${vargs[@]}" >"$work/verify" 2>&1 \
  || die "the new signature does not verify against $([ -n "${SIGN_CA_FILE:-}" ] && echo "$SIGN_CA_FILE" || echo "the chain's root"): $(grep -iE 'error|fail' "$work/verify" | head -n 3)"
grep -q '^Number of verified signatures: 1$' "$work/verify" || die "the signed file does not hold exactly one signature"
if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
  grep -q 'Timestamp Server Signature verification: ok' "$work/verify" \
    || die "the time stamp from $SIGN_TIMESTAMP_URL does not verify against ${SIGN_TSA_CA_FILE:-the system certificates}: name the root of the time-stamp server in SIGN_TSA_CA_FILE"
fi

chmod --reference="$file" "$out"
mv -f "$out" "$file"
echo "$me: signed $file as \"$subject\"$([ -n "${SIGN_TIMESTAMP_URL:-}" ] && echo ", time-stamped by $SIGN_TIMESTAMP_URL")"
