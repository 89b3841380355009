# Sourced by the CI scripts of a ROOT build: ROOT set up as its users set it
# up. ROOTSYS is VEXIL_REAL_ROOT, by default ../shared/root-5.34; its
# bin/thisroot.sh when it has one, else what ROOT 5's thisroot.sh sets:
# ROOTSYS, root-config on PATH and ROOT's libraries on LD_LIBRARY_PATH.
ROOTSYS=$(cd "${VEXIL_REAL_ROOT:-../shared/root-5.34}" && pwd)
export ROOTSYS
if [ -f "$ROOTSYS/bin/thisroot.sh" ]; then
   # shellcheck disable=SC1091
   . "$ROOTSYS/bin/thisroot.sh"
else
   export PATH="$ROOTSYS/bin:$PATH"
   export LD_LIBRARY_PATH="$ROOTSYS/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
