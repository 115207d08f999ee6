def notify():
    return 1


class Button:
    def press(self, notify):
        return notify()

    def release(self):
        handler = pick()
        return handler() + notify()


def pick():
    return notify
