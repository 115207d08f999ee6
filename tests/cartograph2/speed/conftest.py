import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "driver"))


import pytest


@pytest.fixture(scope="session")
def c2():
    import cartograph2

    return cartograph2
