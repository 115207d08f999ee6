def title(n):
    return str(n) + open("log")


def open(path):
    return path
