class Logger {
  void Log(string m) {}
  void Log(string m, int level) {}
  void Log(string f, int level, int code, params object[] args) {}
  void One() { this.Log("a"); }
  void Two() { Log("a", 2); }
  void Many() { Log("f", 1, 2, 3, 4); }
}

class Notes {
  void Note(string m) {}
  void Note(int n) {}
  void Note(string a, string b) {}
  void Three() { Note(7); }
}
