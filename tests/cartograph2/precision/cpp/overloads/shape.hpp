// Declares two scale overloads told apart by argument count.
class Shape {
 public:
  int scale(int f);
  int scale(int fx, int fy);
  int area();
};
