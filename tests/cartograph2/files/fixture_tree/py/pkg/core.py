from . import util
from .models import Model
from .models.base import Base as B
import os
import json.decoder


def run():
    return util.helper(Model())
