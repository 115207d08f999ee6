from locale import *


def label(n):
    return str(n)
