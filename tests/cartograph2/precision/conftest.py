import pytest


@pytest.fixture(scope="session")
def c2():
    import cartograph2

    return cartograph2
