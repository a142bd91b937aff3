import pathlib
import sys

# The simulated broker lives beside the tests, at the repository root.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
