class Base:
    def __init__(self):
        self.ready = True

    def size(self):
        return 1
