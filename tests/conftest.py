import os
import sys

import tallthread

# Test-only native hooks live beside the core library, not at the top level.
_native = os.path.join(os.path.dirname(tallthread.__file__), "_sorvo_native")
if _native not in sys.path:
    sys.path.append(_native)
