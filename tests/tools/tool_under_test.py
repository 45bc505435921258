"""The quelto tool the tests run: $QUELTO_CLI, by default the native build's;
with $QUELTO_CLI_RUNNER (tools/wine-run) a Windows build run under Wine."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLI = os.environ.get("QUELTO_CLI", os.path.join(ROOT, "build", "native", "tools", "quelto", "quelto"))
RUNNER = os.environ.get("QUELTO_CLI_RUNNER")
WINE = RUNNER is not None
TOOL = ([RUNNER] if WINE else []) + [CLI]  # the command line that starts it


def host_path(path):
    """A path as the tool names it: under Wine, through drive Z:."""
    return "Z:" + path if WINE else path
