"""Import resolution over hand-made analysed sets (the fixture tree test in
test_analyze_tree.py runs the same pass on real parses)."""
import copy
import random

import pytest


def records(layout):
    """layout: {path: (language, [import sources])}"""
    return [
        {"path": p, "language": lang, "imports": [{"source": s, "is_wildcard": False} for s in srcs]}
        for p, (lang, srcs) in layout.items()
    ]


def outcome(recs):
    return {
        (r["path"], i["source"]): (i["resolved"], i["local_intent"])
        for r in recs for i in r["imports"]
    }


def resolve(c2, layout):
    recs = records(layout)
    c2.resolve_imports(recs)
    return outcome(recs)


def only_files(lang, *paths):
    return {p: (lang, []) for p in paths}


CASES = [
    # python: dotted absolute names are never matched by their last segment
    ("python dotted", {"app.py": ("python", ["from sklearn.metrics import f1_score"]),
                       **only_files("python", "metrics.py")},
     "app.py", "from sklearn.metrics import f1_score", [], False),
    ("python bare stem", {"app.py": ("python", ["import utils"]), **only_files("python", "lib/utils.py")},
     "app.py", "import utils", ["lib/utils.py"], False),
    ("python bare stem twice", {"app.py": ("python", ["import utils"]),
                                **only_files("python", "a/utils.py", "b/utils.py")},
     "app.py", "import utils", [], False),
    ("python package and module", {"pkg/a.py": ("python", ["from . import models"]),
                                   **only_files("python", "pkg/models/__init__.py", "pkg/models.py")},
     "pkg/a.py", "from . import models", ["pkg/models.py", "pkg/models/__init__.py"], True),
    ("python two levels", {"a/b/c.py": ("python", ["from ..core import x"]), **only_files("python", "a/core.py")},
     "a/b/c.py", "from ..core import x", ["a/core.py"], True),
    ("python above the root", {"a/b.py": ("python", ["from ...x import y"]), **only_files("python", "x/__init__.py")},
     "a/b.py", "from ...x import y", ["x/__init__.py"], True),
    ("python relative missing", {"a/b.py": ("python", ["from .gone import y"])},
     "a/b.py", "from .gone import y", [], True),
    # javascript / typescript
    ("ts extensionless", {"src/app.ts": ("typescript", ["import { u } from './util'"]),
                          **only_files("typescript", "src/util.ts")},
     "src/app.ts", "import { u } from './util'", ["src/util.ts"], True),
    ("ts .js written for .ts", {"src/app.ts": ("typescript", ["import { u } from './util.js'"]),
                                **only_files("typescript", "src/util.ts")},
     "src/app.ts", "import { u } from './util.js'", ["src/util.ts"], True),
    ("js index file", {"src/app.ts": ("typescript", ["import lib from './lib'"]),
                       **only_files("javascript", "src/lib/index.js")},
     "src/app.ts", "import lib from './lib'", ["src/lib/index.js"], True),
    ("js package", {"src/app.js": ("javascript", ["import React from 'react'"]),
                    **only_files("javascript", "react.js")},
     "src/app.js", "import React from 'react'", [], False),
    ("js require parent", {"src/a/b.js": ("javascript", ["const m = require('../m')"]),
                           **only_files("javascript", "src/m.js")},
     "src/a/b.js", "const m = require('../m')", ["src/m.js"], True),
    # c / c++
    ("c quoted beside", {"src/a.c": ("c", ['#include "util.h"']), **only_files("c", "src/util.h", "lib/util.h")},
     "src/a.c", '#include "util.h"', ["src/util.h"], True),
    ("c quoted elsewhere", {"src/a.c": ("c", ['#include "util.h"']), **only_files("c", "lib/util.h")},
     "src/a.c", '#include "util.h"', ["lib/util.h"], True),
    ("c angle", {"src/a.c": ("c", ["#include <stdio.h>"]), **only_files("c", "compat/stdio.h")},
     "src/a.c", "#include <stdio.h>", ["compat/stdio.h"], False),
    # a quoted path is normalised before it is looked up (two files of one
    # name: the last-component fallback finds neither)
    ("c quoted parent", {"src/a.c": ("c", ['#include "../inc/w.h"']), **only_files("c", "inc/w.h", "src/inc/w.h")},
     "src/a.c", '#include "../inc/w.h"', ["inc/w.h"], True),
    ("c quoted dot and doubled slash", {"src/a.c": ("c", ['#include "./inc//w.h"']),
                                        **only_files("c", "inc/w.h", "src/inc/w.h")},
     "src/a.c", '#include "./inc//w.h"', ["src/inc/w.h"], True),
    ("cpp include of a .h", {"src/a.cpp": ("cpp", ['#include "w.h"']), **only_files("cpp", "inc/w.h")},
     "src/a.cpp", '#include "w.h"', ["inc/w.h"], True),
    # go: every file of the package directory, of any language
    ("go package dir", {"cmd/main.go": ("go", ['import "team/proj/internal/util"']),
                        **only_files("go", "internal/util/a.go", "internal/util/b.go"),
                        "internal/util/gen.py": ("python", [])},
     "cmd/main.go", 'import "team/proj/internal/util"',
     ["internal/util/a.go", "internal/util/b.go", "internal/util/gen.py"], False),
    ("go unknown", {"main.go": ("go", ['import "github.com/x/y"'])}, "main.go", 'import "github.com/x/y"', [], False),
    # rust
    ("rust crate use", {"src/main.rs": ("rust", ["use crate::net::Server;"])},
     "src/main.rs", "use crate::net::Server;", [], True),
    ("rust outside crate", {"src/main.rs": ("rust", ["use serde::Deserialize;"])},
     "src/main.rs", "use serde::Deserialize;", [], False),
    ("rust mod from main", {"src/main.rs": ("rust", ["mod net;"]), **only_files("rust", "src/net/mod.rs", "src/main/net.rs")},
     "src/main.rs", "mod net;", ["src/net/mod.rs"], True),
    ("rust mod from module", {"src/server.rs": ("rust", ["mod net;"]), **only_files("rust", "src/net.rs", "src/server/net.rs")},
     "src/server.rs", "mod net;", ["src/server/net.rs"], True),
    # ruby
    ("ruby require_relative", {"app/a.rb": ("ruby", ['require_relative "lib/x"']), **only_files("ruby", "app/lib/x.rb")},
     "app/a.rb", 'require_relative "lib/x"', ["app/lib/x.rb"], True),
    ("ruby plain require", {"app/a.rb": ("ruby", ['require "json"']), **only_files("ruby", "json.rb")},
     "app/a.rb", 'require "json"', [], False),
    # java / c#: the stem rule
    ("java class", {"src/Main.java": ("java", ["import com.acme.Widget;"]), **only_files("java", "src/com/acme/Widget.java")},
     "src/Main.java", "import com.acme.Widget;", ["src/com/acme/Widget.java"], False),
    ("csharp namespace", {"A.cs": ("csharp", ["using Acme.Models;"]), **only_files("csharp", "Models.cs")},
     "A.cs", "using Acme.Models;", ["Models.cs"], False),
]


@pytest.mark.parametrize("name,layout,path,source,resolved,local", CASES, ids=[c[0] for c in CASES])
def test_resolution_rules(c2, name, layout, path, source, resolved, local):
    assert resolve(c2, layout)[(path, source)] == (resolved, local)


@pytest.mark.parametrize("layout,path,source,resolved", [
    # a java import never lands on a lone file of another family
    ({"Main.java": ("java", ["import java.util.List;"]), **only_files("tsx", "ui/List.tsx")},
     "Main.java", "import java.util.List;", []),
    # python stems see python files only, so a same-named script elsewhere does not make it ambiguous
    ({"app.py": ("python", ["import utils"]), **only_files("python", "utils.py"), **only_files("javascript", "web/utils.js")},
     "app.py", "import utils", ["utils.py"]),
    # the include fallback by last component needs exactly one match
    ({"a.cpp": ("cpp", ['#include "gen/types.hpp"']), "x/types.hpp": ("cpp", []), "y/types.hpp": ("cpp", [])},
     "a.cpp", '#include "gen/types.hpp"', []),
])
def test_stem_rules_stay_within_the_language_family(c2, layout, path, source, resolved):
    assert resolve(c2, layout)[(path, source)][0] == resolved


def test_resolved_is_sorted_and_distinct(c2):
    layout = {"pkg/z.py": ("python", ["from . import b, a, b"]), **only_files("python", "pkg/a.py", "pkg/b.py")}
    assert resolve(c2, layout)[("pkg/z.py", "from . import b, a, b")] == (["pkg/a.py", "pkg/b.py"], True)


def test_keys_written_in_order_and_replaced_in_place(c2):
    recs = records({"a.py": ("python", ["import b"]), "b.py": ("python", [])})
    imp = recs[0]["imports"][0]
    c2.resolve_imports(recs)
    assert list(imp) == ["source", "is_wildcard", "resolved", "local_intent"]
    assert recs[0]["imports"][0] is imp
    recs.pop()  # b.py leaves the set: the values are rewritten, the keys keep their places
    imp["extra"] = 1
    c2.resolve_imports(recs)
    assert list(imp) == ["source", "is_wildcard", "resolved", "local_intent", "extra"]
    assert imp["resolved"] == [] and imp["local_intent"] is False


def test_rerun_and_reorder_change_nothing(c2):
    layout = {
        "pkg/a.py": ("python", ["from .b import x", "import os", "import c"]),
        "pkg/b.py": ("python", []), "c.py": ("python", []),
        "web/app.ts": ("typescript", ["import { y } from './lib/y.js'"]), "web/lib/y.ts": ("typescript", []),
        "cmd/main.go": ("go", ['import "m/pkg"']),
    }
    base = records(layout)
    c2.resolve_imports(base)
    again = copy.deepcopy(base)
    c2.resolve_imports(again)
    assert again == base
    shuffled = records(layout)
    random.Random(7).shuffle(shuffled)
    c2.resolve_imports(shuffled)
    assert outcome(shuffled) == outcome(base)


def test_a_file_may_resolve_to_itself(c2):
    assert resolve(c2, {"util.py": ("python", ["import util"])})[("util.py", "import util")] == (["util.py"], False)


def test_missing_keys_fail_after_earlier_records_were_written(c2):
    recs = records({"a.py": ("python", ["import b"]), "b.py": ("python", ["import a"])})
    del recs[1]["imports"][0]["source"]
    with pytest.raises(KeyError, match="source"):
        c2.resolve_imports(recs)
    assert recs[0]["imports"][0]["resolved"] == ["b.py"]
    no_path = records({"a.py": ("python", ["import b"])}) + [{"language": "python", "imports": []}]
    with pytest.raises(KeyError, match="path"):
        c2.resolve_imports(no_path)
    assert "resolved" not in no_path[0]["imports"][0]


def test_one_file_against_given_maps(c2):
    rec = records({"src/app.ts": ("typescript", ["import u from './util'", "import r from 'react'"])})[0]
    by_path = {"src/app.ts", "src/util.ts"}
    c2._resolve_imports_one(rec, by_path, {"app": ["src/app.ts"], "util": ["src/util.ts"]},
                            {"src": ["src/app.ts", "src/util.ts"]})
    assert [(i["resolved"], i["local_intent"]) for i in rec["imports"]] == [(["src/util.ts"], True), ([], False)]
