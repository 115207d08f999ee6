from ..util import helper
from ...outside import thing


class Base:
    pass
