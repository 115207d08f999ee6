def str(val):
    return "%s" % val
