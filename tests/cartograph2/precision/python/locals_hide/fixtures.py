def client():
    return 1


def handler():
    return 2
