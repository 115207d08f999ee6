from base import Base


class Child(Base):
    def __init__(self):
        super().__init__()

    def size(self):
        return super().size() + make().size()


def make():
    return Child()


def size():
    return 0
