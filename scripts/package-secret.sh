# Sourced by the release scripts (scripts/package-windows.sh, scripts/package-apt-repository.sh):
# a password (a PKCS#12 file's, a token's PIN, a GnuPG key's passphrase) comes from the first
# line of a file or from an environment variable, never from the command line.
#
#   secret_take FILE VARIABLE   takes the password from FILE if FILE is not empty, else from
#                               $VARIABLE, and removes VARIABLE from the environment, so that
#                               no program the script starts inherits it (the script's own
#                               /proc/PID/environ still shows it: the kernel keeps the
#                               environment the process started with; the file form has none)
#   secret_given                true when there is a password
#   secret_print                writes it to standard output, without a line end
#
# A tool gets it through a pipe, as `<(secret_print)` (a /dev/fd/N path): the shell's builtin
# printf writes it, so it is in no process's arguments, in no file the script writes and in no
# log.
secret_value=
secret_present=

secret_take() {
  local file=$1 variable=$2
  if [[ -n $file ]]; then
    [[ -r $file ]] || { echo "cannot read the password file $file" >&2; return 2; }
    IFS= read -r secret_value <"$file" || [[ -n $secret_value ]] || secret_value=
    secret_value=${secret_value%$'\r'}
    secret_present=1
  elif [[ -n ${!variable+set} ]]; then
    secret_value=${!variable}
    secret_present=1
  fi
  unset "$variable"
}

secret_given() { [[ -n $secret_present ]]; }

secret_print() { printf '%s' "$secret_value"; }
