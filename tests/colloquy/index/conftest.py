import pytest

from code_map_kit import compile_tree

MODELS_TREE = {
    "app/models.py": '''
        """Models."""
        LIMIT = 10

        class Base:
            cache = {}
            def save(self, x):
                y = x + 1
                y += 2
                return y

        class User(Base):
            def save(self, x):
                return super().save(x)

        def store():
            b = Base()
            b.save(2)

        MaxSize = 3
    ''',
    "app/main.py": '''
        from app.models import User, LIMIT
        import json

        def run():
            u = User()
            u.save(LIMIT)
            json.dumps(LIMIT)
            mystery.go(1)
    ''',
    "app/empty.py": "",
}


@pytest.fixture(scope="session")
def compiled_models(tmp_path_factory):
    return compile_tree(tmp_path_factory.mktemp("models"), MODELS_TREE)
