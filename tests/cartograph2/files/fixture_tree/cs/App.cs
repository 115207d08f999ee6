using System;
using Shop.Inventory;

namespace Shop {
    public class App {
        public static void Main() { new Inventory.Stock().Count(); }
    }
}
